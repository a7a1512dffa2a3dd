return createKelbo;
}
var createKelbo = kelboModuleScript();
