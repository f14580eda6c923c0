# Sources of setup/.
